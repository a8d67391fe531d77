/* Preloaded into the child interpreters of the exit tests (LD_PRELOAD): tells on every thread that
 * Python ends at exit, and on every frame that such a thread's unwinding cleans up on its way out.
 *
 * Python 3.11 ends a daemon thread that asks for the GIL back while the interpreter finalizes with
 * pthread_exit, which unwinds the thread's stack (a "forced unwind", whose exception class is 0). A
 * frame that parks the thread stops that unwinding in its handler; a frame that does not runs its
 * clean-ups (destructors that release Python objects without the GIL) and then calls _Unwind_Resume
 * from its own code. Whether that crashes the process is a matter of luck; this tells of it every time.
 *
 * Each event is one line on the standard error:
 *     unwinding-witness: thread ended
 *     unwinding-witness: cleaned up in <path of the shared object whose frame ran the clean-up> +<offset>
 * (the offset of the clean-up's end in that object, for addr2line).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <unwind.h>

static void tell(const char* text) {
    ssize_t written = write(STDERR_FILENO, text, strlen(text));
    (void)written;
}

/* The unwinder is libgcc's; the extension modules, not the executable, link it. */
static void* unwinder(const char* name) {
    static void* library;
    if (library == NULL) library = dlopen("libgcc_s.so.1", RTLD_NOW);
    return library != NULL ? dlsym(library, name) : NULL;
}

void _Unwind_Resume(struct _Unwind_Exception* exception) {
    static void (*resume)(struct _Unwind_Exception*);
    if (resume == NULL) resume = (void (*)(struct _Unwind_Exception*))unwinder("_Unwind_Resume");
    Dl_info caller;
    if (exception->exception_class == 0 && dladdr(__builtin_return_address(0), &caller) != 0 &&
        caller.dli_fname != NULL) {
        char line[4200];
        snprintf(line, sizeof line, "unwinding-witness: cleaned up in %s +%#lx\n", caller.dli_fname,
                 (unsigned long)((char*)__builtin_return_address(0) - (char*)caller.dli_fbase));
        tell(line);
    }
    resume(exception);
    __builtin_unreachable();
}

void pthread_exit(void* value) {
    static void (*end)(void*);
    if (end == NULL) end = (void (*)(void*))dlsym(RTLD_NEXT, "pthread_exit");
    tell("unwinding-witness: thread ended\n");
    end(value);
    __builtin_unreachable();
}
