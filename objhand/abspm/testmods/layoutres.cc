// A library that carries the dialogs of the layout tests and nothing else.
