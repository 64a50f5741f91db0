// Capturing: continuous capture on and off (the Run and Pause buttons) and one capture (Single).

#include "remote/remote_commands.h"
#include "remote/remote_session.h"

#include "core/controller.h"
#include "device/nrx.h"

#include <QTimer>

using scpi::Command;
using scpi::Error;

namespace remote {
namespace {

void continuous(RemoteSession& s, const Command& c) {
    if (!one_param(s, c))
        return;
    SpecAController* controller = &s.controller();
    const bool running = controller->capture_status() == QLatin1String("continuous");
    if (c.query) {
        s.answer(scpi::format_bool(running));
        return;
    }
    const std::optional<bool> on = boolean_param(s, c);
    if (!on)
        return;
    if (*on) {
        if (running)
            return;
        controller->apply_plot_options({{"cont_cap_mode", true}});
        controller->set_continuous_capture_mode();
        QTimer::singleShot(0, controller, [controller] {
            if (controller->capture_status() == QLatin1String("continuous"))
                controller->start_capture(false);
        });
        return;
    }
    controller->apply_plot_options({{"cont_cap_mode", false}});
    controller->set_pause_capture_mode();
    // The capture already under way still arrives; a single capture asked for before it would be
    // refused as overlapping, so the next command waits for it. Switched off before the first
    // capture of the run began, there is none to wait for.
    if (running && controller->dut() && controller->capture_in_flight())
        s.begin_wait(RemoteSession::Wait::Flight);
}

void single(RemoteSession& s, const Command& c) {
    if (!bare(s, c, false))
        return;
    const QString header = header_of(c);
    SpecAController& controller = s.controller();
    if (controller.capture_status() == QLatin1String("continuous")) {
        s.add_error(Error::InitIgnored, header + QStringLiteral(" while capturing continuously"));
        return;
    }
    if (!controller.playing_from_file) {
        const NRX* dut = controller.dut();
        if (!dut || dut->is_bare() || !dut->is_connected()) {
            s.add_error(Error::HardwareMissing, header + QStringLiteral(": no analyzer attached"));
            return;
        }
    }
    s.capture_requested();
    controller.start_capture(true);
}

} // namespace

const QVector<CommandEntry>& capture_commands() {
    static const QVector<CommandEntry> table{
        {QStringLiteral("INITiate:CONTinuous"), 0,
         [](RemoteSession& s, const Command& c, const QList<int>&) { continuous(s, c); }},
        {QStringLiteral("INITiate[:IMMediate]"), 0,
         [](RemoteSession& s, const Command& c, const QList<int>&) { single(s, c); }},
    };
    return table;
}

} // namespace remote
