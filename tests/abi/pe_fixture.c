/* Exports of a small DLL for the export-table check: one cdecl and one
 * stdcall function. Linked with --kill-at both names are plain; without it
 * the stdcall one keeps its @-decoration and must be reported. */
__declspec(dllexport) int __cdecl QVLNK_Name(void) { return 1; }
__declspec(dllexport) int __stdcall QVLNK_Callback(int x) { return x; }
