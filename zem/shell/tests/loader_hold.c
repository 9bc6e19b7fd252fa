/* A library whose loading lasts until the test lets it end: its constructor
   runs, as every library constructor does, with the dynamic loader's lock
   held, and waits in the test executable's `zem_test_loader_hold`. It stands
   in for a GL driver being loaded on another thread, which holds that lock
   for as long. */
void zem_test_loader_hold(void);

__attribute__((constructor)) static void hold_the_loader(void) { zem_test_loader_hold(); }
