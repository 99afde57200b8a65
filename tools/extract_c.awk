# Prints the C code blocks of a Markdown file as one program: the first
# block, then the blocks that begin with the line "/* BEFORE MAIN */" (the
# functions main calls), then the other blocks in the order they stand.
/^```c$/ { inblock = 1; buffer = ""; first = 1; before = 0; next }
/^```$/ && inblock {
  inblock = 0
  if (blocks == 0) head = head buffer
  else if (before) helpers = helpers buffer
  else rest = rest buffer
  ++blocks
  next
}
inblock {
  if (first && $0 == "/* BEFORE MAIN */") { before = 1; first = 0; next }
  first = 0
  buffer = buffer $0 "\n"
}
END { printf "%s%s%s", head, helpers, rest }
