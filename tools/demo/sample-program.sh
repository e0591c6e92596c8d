#!/bin/sh
# A sample metered program for the demo: it works for the number of seconds
# given on its command line (3 when none).
sleep "${1:-3}"
