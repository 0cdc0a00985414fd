// The connection objects of the exports: null while no connection exists.
#pragma once

class TQVComm;
class TDebug;

extern TQVComm* g_QVComm;
extern TDebug* g_Debug;

// Make the object when it is missing and print its console line
// ("g_QVComm = new %x"); true when it exists afterwards.
bool EnsureGlobalComm();
bool EnsureGlobalDebug();
