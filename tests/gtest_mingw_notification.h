// GoogleTest on the mingw-w64 compilers of the win32 thread model, which
// have no std::mutex: the one class of GoogleTest that uses it, its
// Notification, made of a Win32 event instead. Included before every file
// of GoogleTest and of the tests built with it on such a build
// (tests/CMakeLists.txt), with GTEST_HAS_NOTIFICATION_ set.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace testing::internal {

class Notification {
public:
    Notification() : m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { CloseHandle(m_event); }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;
    void Notify() { SetEvent(m_event); }
    void WaitForNotification() { WaitForSingleObject(m_event, INFINITE); }

private:
    HANDLE m_event;
};

}  // namespace testing::internal
