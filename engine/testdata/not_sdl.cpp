// A shared library that loads fine but is not SDL3: the loader must refuse it.
extern "C" int pivora_not_sdl() {
  return 0;
}
