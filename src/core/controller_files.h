#pragma once
// The seam between the controller and the recordings / settings-file code (src/io). The io code
// implements this interface and the owner of the controller installs it with
// SpecAController::set_files(); without one, recording, playback and settings files are simply
// unavailable (console notice). GUI thread only.

#include "core/types/ordered_map.h"

#include <QString>
#include <QVector>

class ControllerFiles {
public:
    virtual ~ControllerFiles() = default;

    // --- Writing a recording -------------------------------------------------------------------
    // Opens a writer for the attached device and saves the companion settings file; false (and
    // the operator told why) when the file cannot be created.
    virtual bool start_csv_export(const QString& filename, const QString& comment) = 0;
    // Closes the writer, if any.
    virtual void stop_csv_export() = 0;
    // A writer is open and every broadcast spectrum goes into it.
    virtual bool exporting() const = 0;
    // The open recording was made with GPS (it takes geolocation lines).
    virtual bool recording_has_gps() const = 0;
    // The open recording's file and the comment it was started with (empty when none is open).
    virtual QString recording_file_name() const { return QString(); }
    virtual QString recording_comment() const { return QString(); }
    // Appends to the open recording (frequencies in Hz, powers in dBm).
    virtual void write_geo(const OptionMap& geolocation) = 0;
    virtual void write_data(const QString& mode, double fstart, double fstop,
                            const QVector<double>& data) = 0;

    // --- Playing a recording -------------------------------------------------------------------
    // Asks the operator for a recording (through the controller's dialogs) and plays it.
    virtual void play_data() = 0;
    // Empty when the file is a recording that can be played (a readable header and at least one
    // complete record); otherwise why not, in the operator's words.
    virtual QString recording_error(const QString& filename) const = 0;
    // Opens the recording and attaches it through SpecAController::attach(); the controller calls
    // it 80 ms after set_device(nullptr, filename), once the previous source is detached.
    virtual void attach_recording(const QString& filename) = 0;
    // One playback step (start_capture during playback lands here).
    virtual void read_csv() = 0;
    // Tells the reader to stop and closes it; called when another source is attached.
    virtual void stop_playback() = 0;

    // --- Settings files --------------------------------------------------------------------------
    virtual bool save_settings(const QString& path) = 0;
    virtual bool load_settings(const QString& path) = 0;
};
