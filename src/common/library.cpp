// The shared library's own translation unit. The exports live in the
// internal archive, which the link takes whole; loading the library runs no
// code of its own (there are no static constructors and no load hook: the
// platform has no per-thread notifications to turn off).
