/* true.c: the real program of the benchmark's starts: does nothing. */
int main(void) { return 0; }
