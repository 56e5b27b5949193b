#!/bin/sh
# A private X server for a benchmark or a script: Xvfb chooses a free display number itself
# and, once it accepts connections, writes that number as one line on standard output
# (-displayfd), so that no two runs race for a number. The script becomes the server (exec):
# end it by its process id. Arguments go to Xvfb after the common ones, e.g.
#   scripts/private-xvfb.sh -screen 0 1920x1080x24 >display &
exec Xvfb -displayfd 1 -nolisten tcp -noreset "$@"
