# Runs `kxtfw rd` on the older bridges of older.json in a scratch directory WORK:
# each call's exit status and printed status text, and the flash it leaves. No
# call has a terminal to ask on.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# Backups taken before each write go here, never into the real home folder.
set(ENV{XDG_STATE_HOME} ${WORK}/state)

# The first line of standard output is the status text; after a failure the lines
# that follow say what became of the flash. Leaves what the call printed on
# standard output in rd_output, on standard error in rd_errors.
function(expect_rd expected_status expected_output)
  execute_process(COMMAND ${KXTFW} --emulate ${CASE_DIR}/older.json --save-flash ${WORK}/flash
                          rd ${ARGN}
                  WORKING_DIRECTORY ${WORK} INPUT_FILE /dev/null
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  string(FIND "${output}" "\n" line_end)
  string(SUBSTRING "${output}" 0 ${line_end} first_line)
  if(NOT status EQUAL expected_status OR NOT first_line STREQUAL "${expected_output}"
     OR (status EQUAL 0 AND NOT output STREQUAL "${expected_output}\n"))
    message(FATAL_ERROR "kxtfw rd ${ARGN}: exit status ${status}, expected ${expected_status}\n"
                        "${output}${errors}")
  endif()
  set(rd_output "${output}" PARENT_SCOPE)
  set(rd_errors "${errors}" PARENT_SCOPE)
endfunction()

# What a failed call says of the flash: `text` starts its second line.
function(expect_flash_said output text)
  if(NOT output MATCHES "^[^\n]*\n${text}")
    message(FATAL_ERROR "not \"${text}\":\n${output}")
  endif()
endfunction()

# The backup taken before a write, named on standard error by its path.
function(expect_backup_named errors)
  if(NOT errors MATCHES "kxtfw: wrote the backup to ${WORK}/state/kxtfw/backups/emulated/[^\n]+\\.bin\n")
    message(FATAL_ERROR "the backup is not named:\n${errors}")
  endif()
endfunction()

# A call refused before anything reaches the device: status 2 and the reason on
# standard error.
function(expect_rd_refused expected_reason)
  execute_process(COMMAND ${KXTFW} --emulate ${CASE_DIR}/older.json --save-flash ${WORK}/flash
                          rd ${ARGN}
                  WORKING_DIRECTORY ${WORK} INPUT_FILE /dev/null
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  string(FIND "${errors}" "${expected_reason}" at)
  if(NOT status EQUAL 2 OR at EQUAL -1)
    message(FATAL_ERROR "kxtfw rd ${ARGN}: exit status ${status}, expected 2 and \"${expected_reason}\"\n"
                        "${output}${errors}")
  endif()
endfunction()

function(expect_file_size file size)
  file(SIZE ${file} actual)
  if(NOT actual EQUAL size)
    message(FATAL_ERROR "${file}: ${actual} bytes, expected ${size}")
  endif()
endfunction()

function(expect_erased file)
  file(READ ${file} bytes HEX)
  string(REGEX REPLACE "ff" "" rest "${bytes}")
  if(NOT rest STREQUAL "")
    message(FATAL_ERROR "${file} is not erased")
  endif()
endfunction()

function(expect_not_erased file)
  file(READ ${file} bytes HEX)
  string(REGEX REPLACE "ff" "" rest "${bytes}")
  string(LENGTH "${rest}" left)
  if(left LESS 100000)
    message(FATAL_ERROR "${file} was erased")
  endif()
endfunction()

# The first device by default; the default backup file.
expect_rd(0 "emu:kx40712: KX40712 Series: Read flash and backup success!" backup)
expect_file_size(${WORK}/oldflash.bak 65536)

# "Run" of an update is enabled by "Load File", as in the window.
expect_rd_refused("load a firmware file" update)

# No FW719 image is carried: the update stops before touching the device.
file(WRITE ${WORK}/any.bin "any file")
expect_rd(1 "emu:kx40712: KX40712 Series: Load defaut Fw file Error!!" update
          --firmware-file ${WORK}/any.bin --yes)
expect_flash_said("${rd_output}" "The flash was not changed")

# A list the window does not offer for the chip is refused, not set behind its back.
expect_rd_refused("firmware-size list" backup --firmware-size 128KB)

# "Run" always updates a chip of the NVRAM family: erasing or backing it up is
# refused, and its flash stays as it was.
expect_rd_refused("always updates a chip of the NVRAM family" erase --device emu:kxr741
                  --page-size 32KB)
expect_not_erased(${WORK}/flash/kxr741.bin)
expect_rd_refused("always updates a chip of the NVRAM family" backup --device emu:kxr741)

# An update or an erase asks first, as `update` does: without --yes and without a
# terminal it is refused in update's words, and the flash stays as it was.
expect_rd_refused("not asking for confirmation without a terminal; add --yes" erase
                  --device emu:kx40714 --parallel-flash pmc)
expect_not_erased(${WORK}/flash/kx40714.bin)
expect_rd_refused("not asking for confirmation without a terminal; add --yes" update
                  --firmware-file ${WORK}/any.bin)

# The internal-ROM chip with its parallel part's cycles; the wrong part erases nothing.
# Either way the backup taken before is named.
expect_rd(1 "emu:kx40714: KX40714 Series: Not Erase correctly!" erase --device emu:kx40714 --yes)
expect_backup_named("${rd_errors}")
expect_flash_said("${rd_output}" "The flash may have changed")
if(NOT rd_output MATCHES "to write it back:\n  kxtfw --emulate [^\n]+ restore [^\n]+\\.bin --device emu:kx40714\n")
  message(FATAL_ERROR "no command that writes the backup back:\n${rd_output}")
endif()
expect_rd(0 "emu:kx40714: KX40714 Series: Erase All success!!" erase --device emu:kx40714
          --parallel-flash pmc --yes)
expect_backup_named("${rd_errors}")
expect_erased(${WORK}/flash/kx40714.bin)
expect_rd(0 "emu:kx40714: KX40714 Series: Read flash and backup success!" backup
          --device emu:kx40714 --backup-file rom.bin)
expect_file_size(${WORK}/rom.bin 65536)

file(REMOVE_RECURSE ${WORK})
