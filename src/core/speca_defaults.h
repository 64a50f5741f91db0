#pragma once
// Factory-default analyzer state (as a state map, frequencies in Hz) for a device property set,
// and the selectable capture modes. Pure functions, any thread.

#include "core/types/ordered_map.h"
#include "device/properties.h"

#include <QStringList>

// The factory state map for the device's properties; nullptr means no device (9 kHz to 8 GHz).
OptionMap SpecA_Defaults(const DeviceProperties* properties);
// "Sweep", "SH", "HDR".
QStringList speca_modes();
