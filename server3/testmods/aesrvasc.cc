// The test language module "ASC" of the version-3 server: nothing but its
// resource tables (AESRVASC.rc).
