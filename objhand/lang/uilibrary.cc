// The object handlers' English UI library carries only resources: its
// string table is compiled from ObjENU4s.rc.
