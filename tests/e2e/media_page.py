"""A short video made at test time and a page that seeks in it, shared by the
tests that play media in real browsers."""

import subprocess

DURATION = 20
SEEK_TO = 15

# Once the metadata is there the page notes the duration and the seekable
# range, seeks near the end and notes where the video is after 'seeked'; the
# notes are attributes of the body, so that a printed page or a script can
# read them. data-done marks the end.
PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Seeking</title></head>
<body data-done="no">
<video id="clip" src="clip.webm" preload="metadata" muted></video>
<script>
const clip = document.getElementById('clip');
const note = (name, value) => document.body.setAttribute('data-' + name, String(value));
clip.addEventListener('error', () => { note('error', clip.error ? clip.error.code : '?'); note('done', 'yes'); });
clip.addEventListener('loadedmetadata', () => {
  note('duration', clip.duration);
  const ranges = clip.seekable;
  note('seekable', ranges.length ? ranges.start(0) + '-' + ranges.end(ranges.length - 1) : 'none');
  clip.addEventListener('seeked', () => { note('position', clip.currentTime); note('done', 'yes'); }, {once: true});
  clip.currentTime = %d;
});
// Headless Chromium's virtual clock runs out once the page is idle, and the
// video's own loading does not hold it (on a busy machine the seek was cut
// off): a fetch in flight does, so one is kept going until the end.
(async () => {
  while (document.body.dataset.done !== 'yes') await fetch('seek.html', {cache: 'no-store'}).catch(() => {});
})();
</script></body></html>
""" % SEEK_TO


def make_clip(path):
    """Writes a VP8 WebM of DURATION seconds, 160x120, with a key frame every second."""
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                    "-f", "lavfi", "-i", "testsrc=duration=%d:size=160x120:rate=10" % DURATION,
                    "-c:v", "libvpx", "-b:v", "100k", "-g", "10", "-deadline", "realtime",
                    "-cpu-used", "8", path], check=True, timeout=120)
