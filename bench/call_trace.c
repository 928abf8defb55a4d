/* Linked into a build made with -finstrument-functions (bench/moves.sh):
   writes one line per function entered or left, "THREAD >|< ADDRESS", to
   the file $TRACE_OUT names (nowhere when it is unset). */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

static FILE* trace;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

__attribute__((no_instrument_function)) static void note(char kind, void* function) {
  pthread_mutex_lock(&lock);
  if (trace == NULL) {
    const char* path = getenv("TRACE_OUT");
    trace = fopen(path != NULL ? path : "/dev/null", "w");
  }
  if (trace != NULL)
    fprintf(trace, "%ld %c %lx\n", (long)syscall(SYS_gettid), kind, (unsigned long)function);
  pthread_mutex_unlock(&lock);
}

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* function,
                                                                       void* site) {
  (void)site;
  note('>', function);
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void* function,
                                                                      void* site) {
  (void)site;
  note('<', function);
}
