// TqExport.h - marks the classes that the gauge library exports; everything else in it stays internal.
#pragma once

#if defined(_WIN32)
#  define TQBG_API
#else
#  define TQBG_API __attribute__((visibility("default")))
#endif
