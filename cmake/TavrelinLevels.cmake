# The x86 CPU levels, lowest first, as name|compile flags: the one list from which shift/ compiles
# each level's span and planar kernels, working-range and interleaving rows, and estimate/ each
# level's estimator kernels, natively and in the 32-bit build. Each name is a row of
# TAV_X86_LEVELS in shift/x86/x86_kernels.h (which gives the CPU features it needs); both
# libraries are told how many levels are listed here and stop the build where their own table has
# another count or another name.
set(TAV_X86_LEVELS
    "sse2|-msse2"
    "avx2|-mavx2"
    "avx512|-mavx512f -mavx512bw -mavx512vl"
)
list(LENGTH TAV_X86_LEVELS TAV_X86_LEVEL_COUNT)

# Sets `level_var` to the name of one row of TAV_X86_LEVELS and `flags_var` to its flags, as a
# list of arguments.
function(tav_x86_level row level_var flags_var)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 level)
    list(GET fields 1 flags)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(${level_var} ${level} PARENT_SCOPE)
    set(${flags_var} ${flags} PARENT_SCOPE)
endfunction()
