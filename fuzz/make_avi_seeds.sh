#!/usr/bin/env bash
# Writes the seeds of the AVI reader's fuzz target into the folder given: the AVI files the tests
# make with ffmpeg (-threads 1 for repeatable bytes), cut after their header lists. The hand-built
# seeds are kept in fuzz/avi-seeds.
set -euo pipefail
out="$1"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

ff() { ffmpeg -nostdin -v error -y "$@" -threads 1 -f avi "$tmp/clip.avi"; }
video=(-f lavfi -i testsrc2=size=160x120:rate=25)
audio=(-f lavfi -i sine=frequency=440:sample_rate=8000)
keep() { head -c 16384 "$tmp/clip.avi" > "$out/$1"; }  # the header list lies in the first 9 KB
ff "${video[@]}" "${audio[@]}" -t 0.4 -c:v mjpeg -c:a pcm_s16le; keep ffmpeg-video-and-audio
ff "${video[@]}" -t 0.4 -c:v mjpeg; keep ffmpeg-video-only
ff "${audio[@]}" -t 0.4 -c:a pcm_s16le; keep ffmpeg-audio-only
ff -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v mpeg4 -q:v 5; keep ffmpeg-mpeg4

