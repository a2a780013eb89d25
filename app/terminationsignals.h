#pragma once

class QCoreApplication;

// SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C, a closed terminal)
// end the main event loop as closing the window does, so Bluetooth is stopped
// and the store closed in order. A signal that comes while a start-up message
// box waits ends the main loop as soon as that loop runs. False when the
// handlers cannot be set up; the signals then keep their default action.
bool quitOnTerminationSignals(QCoreApplication &app);

// One of those signals has come since the handlers were set up: start-up
// checks it between its steps, so a signal during a long step ends the
// program before the window opens.
bool terminationRequested();
