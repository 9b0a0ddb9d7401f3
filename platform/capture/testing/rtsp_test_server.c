/* An RTSP camera for tests: H.264 test pictures at rtsp://127.0.0.1:PORT/cam, served by
 * gst-rtsp-server. Usage: rtsp_test_server [PORT [WIDTH HEIGHT FPS]]; PORT 0 (the default)
 * takes a free port. Prints "READY PORT" on standard output once it listens, and runs until
 * SIGTERM or SIGINT. */
#include <glib-unix.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <stdio.h>
#include <stdlib.h>

static gboolean quit(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  const char* port = argc > 1 ? argv[1] : "0";
  const int width = argc > 4 ? atoi(argv[2]) : 640;
  const int height = argc > 4 ? atoi(argv[3]) : 480;
  const int fps = argc > 4 ? atoi(argv[4]) : 10;

  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  GstRTSPServer* server = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server, "127.0.0.1");
  gst_rtsp_server_set_service(server, port);
  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  char launch[512];
  snprintf(launch, sizeof launch,
           "( videotestsrc is-live=true pattern=ball ! video/x-raw,width=%d,height=%d,framerate=%d/1 "
           "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%d "
           "! rtph264pay name=pay0 pt=96 config-interval=1 )",
           width, height, fps, fps);
  gst_rtsp_media_factory_set_launch(factory, launch);
  /* One pipeline for every client: a reconnect does not start an encoder again. */
  gst_rtsp_media_factory_set_shared(factory, TRUE);
  gst_rtsp_mount_points_add_factory(gst_rtsp_server_get_mount_points(server), "/cam", factory);
  if (gst_rtsp_server_attach(server, NULL) == 0) {
    fprintf(stderr, "rtsp_test_server: cannot listen on port %s\n", port);
    return 1;
  }
  printf("READY %d\n", gst_rtsp_server_get_bound_port(server));
  fflush(stdout);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_unix_signal_add(SIGINT, quit, loop);
  g_main_loop_run(loop);
  return 0;
}
