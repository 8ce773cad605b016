// A plain library for the library-loading tests: one exported function, nothing run at load.
#if defined(_WIN32)
#define QM_FIXTURE_EXPORT __declspec(dllexport)
#else
#define QM_FIXTURE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" QM_FIXTURE_EXPORT int QmFixtureAnswer() { return 42; }
