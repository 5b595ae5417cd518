// The graph evaluators every graph of the engine program may name, installed once per process
// before the first engine is built.
#pragma once

namespace pivora::host {

// Safe to call from several places: only the first call installs.
void install_engine_evaluators();

}  // namespace pivora::host
