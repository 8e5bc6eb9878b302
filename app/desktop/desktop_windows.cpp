// Windows: the system replaces a window that has not answered messages for
// five seconds with a greyed-out "(Not Responding)" ghost that offers to end
// the program. DisableProcessWindowsGhosting() turns that off for the process.
//
// A window program gets no console: started from a command prompt, its
// standard output goes nowhere unless redirected. Its texts go to the
// redirection when there is one, else to the prompt's console (attached for
// the moment), else into a message box.

#include "app/desktop/desktop.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <functional>
#include <string>
// clang-format off
#include <windows.h>
#include <dbt.h> // needs windows.h's types
// clang-format on

namespace quorvane::app::desktop {

void prepareProcess() {
    DisableProcessWindowsGhosting();
}

void keepFromBeingCalledHung(QWidget& /*window*/) {
    // Nothing per window: ghosting is off for the whole process.
}

namespace {

bool writeAll(HANDLE handle, const QByteArray& bytes) {
    DWORD written = 0;
    return WriteFile(handle, bytes.constData(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
           written == static_cast<DWORD>(bytes.size());
}

} // namespace

void tellStarter(const QString& text, bool error) {
    const QString line = text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n');
    const DWORD which = error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    // Redirected to a file or a pipe: the bytes go there.
    const HANDLE given = GetStdHandle(which);
    if (given != nullptr && given != INVALID_HANDLE_VALUE &&
        GetFileType(given) != FILE_TYPE_UNKNOWN && writeAll(given, line.toLocal8Bit()))
        return;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            // The prompt was printed before the program started: begin on a
            // line of its own.
            const std::wstring wide = (QLatin1Char('\n') + line).toStdWString();
            DWORD written = 0;
            const bool shown = WriteConsoleW(console, wide.c_str(), static_cast<DWORD>(wide.size()),
                                             &written, nullptr);
            CloseHandle(console);
            FreeConsole();
            if (shown)
                return;
        } else {
            FreeConsole();
        }
    }
    MessageBoxW(nullptr, line.trimmed().toStdWString().c_str(), L"Quorvane",
                static_cast<UINT>(MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION)));
}

void closeWindowsOnEndRequests(QObject& /*owner*/) {
    // Nothing to add: a window program gets no console signals, and the
    // system's requests (taskkill, a logout) come as window messages that Qt
    // already turns into a close of the window.
}

namespace {

// Every top-level window gets WM_DEVICECHANGE when a device comes or goes; a
// COM port's arrival and removal come as DBT_DEVICEARRIVAL and
// DBT_DEVICEREMOVECOMPLETE, any other change of the device tree as
// DBT_DEVNODES_CHANGED.
class DeviceChangeFilter final : public QObject, public QAbstractNativeEventFilter {
public:
    DeviceChangeFilter(QObject& owner, std::function<void()> changed)
        : QObject(&owner)
        , changed_(std::move(changed)) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~DeviceChangeFilter() override {
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    DeviceChangeFilter(const DeviceChangeFilter&) = delete;
    DeviceChangeFilter& operator=(const DeviceChangeFilter&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message,
                           qintptr* /*result*/) override {
        if (eventType != "windows_generic_MSG" || message == nullptr)
            return false;
        const auto* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_DEVICECHANGE &&
            (msg->wParam == DBT_DEVICEARRIVAL || msg->wParam == DBT_DEVICEREMOVECOMPLETE ||
             msg->wParam == DBT_DEVNODES_CHANGED))
            changed_();
        return false; // others may want it too
    }

private:
    std::function<void()> changed_;
};

} // namespace

void watchPortChanges(QObject& owner, std::function<void()> changed) {
    new DeviceChangeFilter(owner, std::move(changed)); // owned by `owner`
}

} // namespace quorvane::app::desktop
