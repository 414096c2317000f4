// add.cpp: choice 2, appending new contacts.
#include "operations.h"

void add_dialogue(int /*count*/) {}

void input(int /*start*/, int /*how_many*/, int /*count*/) {}
