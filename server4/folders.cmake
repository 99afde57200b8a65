# The folders of the version-4 server, lowest first: a folder includes only
# those before it. The build adds them in this order and the server4_folders
# test (storage/check_folders.cmake) checks every include against it.
set(server4_folders storage sets index objects localsets corpusfile service query server)
