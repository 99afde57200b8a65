// A library that carries window system resources (uires.rc) and nothing
// else, for the tests of the resource loaders and of dialogs.
