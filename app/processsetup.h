#pragma once

// Before the application object exists: unbuffered standard streams, the
// logging rules, and no OpenGL integration on X11 unless the environment
// asks for one. Apart from the rest of start-up, so a program can start the
// same way without linking the whole program (the start-up benchmark's floor).
void prepareProcess();
