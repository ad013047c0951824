#version 120
// Preview frames: the engine's textures hold full-range (Y, Cb, Cr) from the bi-planar source, turned
// into RGB with the BT.601 full-range matrix. With sources in BGRA the channels are swapped instead.
uniform sampler2D texture;
varying vec2 v_texcoord;

void main() {
#ifdef FULL_RANGE_YCBCR
  vec4 src = texture2D(texture, v_texcoord) - vec4(0.0, 0.5, 0.5, 0.0);
  gl_FragColor = vec4(src.r + 1.402 * src.b,
                      src.r - 0.344136 * src.g - 0.714136 * src.b,
                      src.r + 1.772 * src.g,
                      1.0);
#else
  vec4 src = texture2D(texture, v_texcoord);
  gl_FragColor = vec4(src.b, src.g, src.r, 1.0);
#endif
}
