#pragma once

// Raises the soft limit of open files to the hard one, so that as many
// requests may be open at once as the system lets this user have; a list
// of dead hosts holds a socket per request until its time limit.
void raiseOpenFileLimit();
