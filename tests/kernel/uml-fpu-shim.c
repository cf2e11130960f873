/*
 * Loaded into the user-mode kernel (LD_PRELOAD) on hosts whose processors
 * have a larger extended register state than that kernel knows of (AVX-512,
 * AMX). The kernel saves and restores its processes' floating-point
 * registers through ptrace(PTRACE_GETREGSET/SETREGSET, NT_X86_XSTATE) with a
 * buffer of the size it was built for; the host refuses a SETREGSET of any
 * other size than its own (EFAULT), and the guest's first process dies at
 * once. Here each such call is made with a buffer of the host's size: a GET
 * keeps the whole state in a buffer of the caller's buffer's own (one per
 * guest thread: the kernel keeps a buffer in each task) and hands the caller
 * the part it knows; a SET lays the caller's part over that whole state. A
 * thread thus gets back all of its registers, the ones the guest kernel does
 * not know of included. Where the sizes agree the calls pass through.
 *
 * Nothing here may use much stack: the guest kernel calls ptrace on its own
 * small kernel stacks.
 */
#define _GNU_SOURCE // NOLINT(bugprone-reserved-identifier): glibc's feature macro
#include <dlfcn.h>
#include <elf.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/uio.h>

typedef long (*PtraceCall)(int, pid_t, void*, void*);

enum { kSlots = 16384, kLargestState = 1 << 16 };

static struct {
    void* callerBuffer;
    unsigned char* state;
} g_slots[kSlots];
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static size_t g_hostStateSize;
static unsigned char* g_scratch;

static PtraceCall RealPtrace(void)
{
    static PtraceCall real;
    if (real == NULL)
        real = (PtraceCall)dlsym(RTLD_NEXT, "ptrace");
    return real;
}

static void* MapPages(size_t bytes)
{
    void* pages = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? NULL : pages;
}

/* The whole state kept for a caller's buffer; the scratch buffer when the
 * table is full (the state then follows the host process, as without us). */
static unsigned char* StateFor(void* callerBuffer, int* kept)
{
    size_t i = ((uintptr_t)callerBuffer >> 4) % kSlots;
    for (size_t probes = 0; probes < kSlots; ++probes, i = (i + 1) % kSlots) {
        if (g_slots[i].callerBuffer == callerBuffer) {
            *kept = 1;
            return g_slots[i].state;
        }
        if (g_slots[i].callerBuffer == NULL) {
            unsigned char* state = MapPages(g_hostStateSize);
            if (state == NULL)
                break;
            g_slots[i].callerBuffer = callerBuffer;
            g_slots[i].state = state;
            *kept = 0;
            return state;
        }
    }
    *kept = 0;
    return g_scratch;
}

static long GetWholeState(pid_t pid, unsigned char* state)
{
    struct iovec whole = {state, g_hostStateSize};
    return RealPtrace()(PTRACE_GETREGSET, pid, (void*)NT_X86_XSTATE, &whole);
}

static int LearnHostStateSize(pid_t pid)
{
    unsigned char* probe = MapPages(kLargestState);
    if (probe == NULL)
        return -1;
    struct iovec whole = {probe, kLargestState};
    long result = RealPtrace()(PTRACE_GETREGSET, pid, (void*)NT_X86_XSTATE, &whole);
    munmap(probe, kLargestState);
    if (result != 0)
        return -1;
    g_hostStateSize = whole.iov_len;
    g_scratch = MapPages(g_hostStateSize);
    return g_scratch != NULL ? 0 : -1;
}

static long ExtendedStateCall(int request, pid_t pid, struct iovec* callerState)
{
    if (g_hostStateSize == 0 && LearnHostStateSize(pid) != 0)
        return RealPtrace()(request, pid, (void*)NT_X86_XSTATE, callerState);
    if (callerState->iov_len >= g_hostStateSize)
        return RealPtrace()(request, pid, (void*)NT_X86_XSTATE, callerState);

    int kept = 0;
    unsigned char* state = StateFor(callerState->iov_base, &kept);
    if (request == PTRACE_GETREGSET) {
        long result = GetWholeState(pid, state);
        if (result == 0)
            memcpy(callerState->iov_base, state, callerState->iov_len);
        return result;
    }
    /* A buffer never read back (a new thread's copy): start from what the
     * process holds now. */
    if (!kept) {
        long result = GetWholeState(pid, state);
        if (result != 0)
            return result;
    }
    memcpy(state, callerState->iov_base, callerState->iov_len);
    struct iovec whole = {state, g_hostStateSize};
    return RealPtrace()(PTRACE_SETREGSET, pid, (void*)NT_X86_XSTATE, &whole);
}

long ptrace(enum __ptrace_request request, ...)
{
    va_list args;
    va_start(args, request);
    pid_t pid = va_arg(args, pid_t);
    void* addr = va_arg(args, void*);
    void* data = va_arg(args, void*);
    va_end(args);

    if ((request == PTRACE_GETREGSET || request == PTRACE_SETREGSET) && (uintptr_t)addr == NT_X86_XSTATE) {
        pthread_mutex_lock(&g_lock);
        long result = ExtendedStateCall(request, pid, (struct iovec*)data);
        pthread_mutex_unlock(&g_lock);
        return result;
    }
    return RealPtrace()(request, pid, addr, data);
}
