/* A shared library that is not the runtime: it lacks the runtime's entry point. */
__attribute__((visibility("default"))) int quenbyNotTheRuntime = 1;
