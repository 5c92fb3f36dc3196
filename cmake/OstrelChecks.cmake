# Every folder the root adds is part of the build: a folder whose sources or prerequisites are
# missing stops the configuration and says why, instead of dropping out of the build unseen.

# ostrel_require_sources(<folder> <sources...>): the glob of <folder>'s sources found files.
function(ostrel_require_sources folder)
  if(NOT ARGN)
    message(FATAL_ERROR "${folder}: no source files found; the checkout is incomplete "
                        "(restore the folder with git checkout -- ${folder})")
  endif()
endfunction()

# ostrel_require_target(<folder> <target> <target's folder>): a library <folder> builds on is
# defined, which it is when the root CMakeLists.txt adds <target's folder> before <folder>.
function(ostrel_require_target folder target target_folder)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "${folder} needs the library ${target}, built by ${target_folder}/: add "
                        "${target_folder} before ${folder} in the root CMakeLists.txt")
  endif()
endfunction()
