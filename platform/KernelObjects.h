#pragma once
// Events and threads behind plain handles, with a time-limited wait.
#include "platform/Types.h"

class CKernelObject {
public:
    virtual ~CKernelObject() = default;
    // Waits until the object is signalled; false when the time ran out.
    virtual bool Wait(DWORD milliseconds) = 0;
};

using HANDLE = CKernelObject*;

// Compares unequal to every handle that names an object (and to null).
extern const HANDLE INVALID_HANDLE_VALUE;

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD STILL_ACTIVE = 259;

bool IsValidHandle(HANDLE handle);

// Closes the handle; the object behind it goes away with its last user.
// A thread keeps running when its handle is closed.
BOOL CloseHandle(HANDLE handle);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// An event; the name is kept for diagnostics only (no sharing between processes).
HANDLE CreateEvent(BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

using ThreadRoutine = DWORD (*)(void* parameter);

// Starts a thread running routine(parameter); null when no thread could be made.
HANDLE CreateThread(ThreadRoutine routine, void* parameter, DWORD* threadId);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

void Sleep(DWORD milliseconds);
