# Builds the page of frontend/ into OUT: `npm ci` only when node_modules is missing or
# older than the lock file, then `npm run build`. The page goes into the build tree, so
# build trees sharing one source tree never write the same folder at once.
#   cmake -DNPM=… -DFRONTEND=… -DOUT=… -DSTAMP=… -P build-page.cmake
set(installed ${FRONTEND}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${FRONTEND}/package-lock.json IS_NEWER_THAN ${installed})
  message(STATUS "npm ci in ${FRONTEND}")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${FRONTEND} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci in ${FRONTEND} failed (${rc})")
  endif()
endif()

file(REMOVE ${STAMP})
execute_process(COMMAND ${NPM} run build -- --outDir ${OUT} --emptyOutDir
                WORKING_DIRECTORY ${FRONTEND} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build in ${FRONTEND} failed (${rc})")
endif()
if(NOT EXISTS ${OUT}/index.html)
  message(FATAL_ERROR "the page build wrote no ${OUT}/index.html")
endif()
file(TOUCH ${STAMP})
