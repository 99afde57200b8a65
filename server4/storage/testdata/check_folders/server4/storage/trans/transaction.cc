// At home: taken.
CTransaction::CTransaction() {}
uint16_t CTransaction::Commit(int how) { return 0; }
