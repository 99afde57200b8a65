// The filter library's English language library carries only resources:
// its string table is generated from messages.tab.
