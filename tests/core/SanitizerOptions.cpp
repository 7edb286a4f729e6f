// Allocation-failure tests need the sanitizers' allocators to answer null for impossible sizes,
// as the C library does, instead of stopping the process themselves; the program's own handling
// of a null result is what they check.
#if defined(KILN_ASAN)
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif
#if defined(KILN_TSAN)
extern "C" const char* __tsan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif
