#version 120
// Luma and the two chroma planes of a bi-planar frame into one (Y, Cb, Cr, 1) texture; the chroma is
// up-sampled by the texture's linear filter.
uniform sampler2D textureY;
uniform sampler2D textureUV;
varying vec2 v_texcoord;

void main() {
  vec4 y = texture2D(textureY, v_texcoord);
  vec4 uv = texture2D(textureUV, v_texcoord);
  gl_FragColor = vec4(y.x, uv.x, uv.y, y.a);
}
