// ARBORGDI.so: the headless display as one shared library, so that every
// library of a process that paints reaches the same handle table. Its code
// is the static library arbor_gdi, linked whole; this file only names the
// library's purpose.
