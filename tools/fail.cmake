# fail.cmake: fails with the message it is given, for a step that cannot
# be done in this build (cmake -DMESSAGE=... -P fail.cmake).
message(FATAL_ERROR "${MESSAGE}")
