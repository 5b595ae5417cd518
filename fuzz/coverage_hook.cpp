// The coverage hook for the programs of a fuzzing build that are not fuzz targets (the engine,
// the demo, helpers): their objects are instrumented like the targets' and call the hook on every
// edge, which only the fuzz driver records. The driver's definition wins where both are linked.

extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {}
