#!/bin/sh
# Makes the voice-alarm wave files beside this script with espeak-ng
# (Debian package espeak-ng). Run once; the files are kept in the repository.
set -eu
cd "$(dirname "$0")"
say() { espeak-ng -v en -s 150 -w "$1" "$2"; }
say lostgps-wo-1.wav "GPS lost"
say gpsbelow-wo-1.wav "GPS quality below the required level"
say magrange-wo-1.wav "Magnetometer reading out of range"
say magnoise-wo-1.wav "Magnetometer noise"
say magsig-wo-1.wav "Magnetometer signal low"
say maganalog-wo-1.wav "Magnetometer analog channels out of range"
say magtune-wo-1.wav "Magnetometer tuning"
say magdepth-wo-1.wav "Magnetometer depth limit"
say magalt-wo-1.wav "Magnetometer altitude limit"
say gpsfixnotvalid-wo-1.wav "GPS fix not valid"
