# lld links the test programs with less than half the CPU time of the
# default linker (ld.bfd), which counts on a machine of two cores, where the
# test programs' links are a good part of a whole build. scripts/setup
# installs it; without it the default linker is used.
option(QUORSQL_LLD "Link with lld when it is installed" ON)
if(QUORSQL_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" QUORSQL_HAVE_LLD)
  if(QUORSQL_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
