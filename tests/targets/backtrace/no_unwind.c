// Built without unwind tables or debug information: no call-frame information covers this
// function, so a walk that reaches it cannot find its caller.
int chain_top(int value);

__attribute__((noinline)) int no_unwind_caller(int value) { return chain_top(value) + 1; }
