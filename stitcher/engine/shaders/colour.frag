#version 120
// Preview frames. From the bi-planar output: full-range Y in `texture`, (Cb, Cr) in `textureUV`, turned
// into RGB with the BT.601 full-range matrix. From BGRA output the channels are swapped instead.
uniform sampler2D texture;
uniform sampler2D textureUV;
varying vec2 v_texcoord;

void main() {
#ifdef FULL_RANGE_YCBCR
  float y = texture2D(texture, v_texcoord).r;
  vec2 c = texture2D(textureUV, v_texcoord).rg - vec2(0.5);
  gl_FragColor = vec4(y + 1.402 * c.y, y - 0.344136 * c.x - 0.714136 * c.y, y + 1.772 * c.x, 1.0);
#else
  vec4 src = texture2D(texture, v_texcoord);
  gl_FragColor = vec4(src.b, src.g, src.r, 1.0);
#endif
}
