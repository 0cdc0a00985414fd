// The connection objects of the exports: null while no connection exists.
#pragma once

class TQVComm;
class TDebug;

extern TQVComm* g_QVComm;
extern TDebug* g_Debug;
