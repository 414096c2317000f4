// change.cpp: choices 4 and 5, modifying and deleting contacts by name.
#include "operations.h"

void chang(int /*count*/) {}

void shancu(int /*count*/) {}
