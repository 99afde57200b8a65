# The folders of the version-4 server, lowest first: a folder includes only
# those before it. The build adds them in this order and the server4_folders
# test (storage/check_folders.cmake) checks every include against it. The
# local sets sit below the item model: the items read a transaction's
# universe when they merge over a parent, while the local sets need of the
# items only the field record sets, handed in.
set(server4_folders storage sets index localsets objects corpusfile service query server)
