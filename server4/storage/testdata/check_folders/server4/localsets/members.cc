// A member of the transaction defined outside storage/trans: refused.
void CTransaction::Reach() {}
// A call and another class's member: taken.
void CLocalSets::Reach() { CTransaction::Flush(); }
