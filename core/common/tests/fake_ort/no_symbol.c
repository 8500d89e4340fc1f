/* A library without OrtGetApiBase. */
int ardvex_fake_ort_marker(void) { return 1; }
