#pragma once
// File names the stand-in engines read and write. One place, so every log text
// and copy step uses one spelling.
namespace standin::names {

// Programs (installed without ".exe" on this platform).
inline constexpr const char* TarvexExe = "tarvex";
inline constexpr const char* EngineExe = "zelEasy_VOREN_dyna";

// tarvex
inline constexpr const char* DynaSQFile = "dynaSQ.dat";
inline constexpr const char* DynSQIn = "DynSQ.in";
inline constexpr const char* ZelDynGeo = "ZELdyn.geo";

// main engine
inline constexpr const char* LinvexIn = "Linvex.in";
inline constexpr const char* CommandIn = "Command.in";
inline constexpr const char* InitOut = "Init.out";
inline constexpr const char* GeominOut = "Geomin.out";
inline constexpr const char* FortC99 = "Fort.c99";
inline constexpr const char* PsfTallyReport = "psf-tally.rep";
inline constexpr const char* DoseTallyReport = "voxel-dose.rep";

// IAEA phase-space pair
inline constexpr const char* IaeaHeaderExt = ".IAEAheader";
inline constexpr const char* IaeaPhspExt = ".IAEAphsp";

} // namespace standin::names
