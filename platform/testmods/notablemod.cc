// A loadable library without an export table that depends on one with a
// table: its entries must not be looked up in that dependency's table.
extern "C" int PlatTestValue();

extern "C" __attribute__((visibility("default"))) int PlatNoTable() { return PlatTestValue() + 1; }
