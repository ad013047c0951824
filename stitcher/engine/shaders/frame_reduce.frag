#version 120
// Drawn at half size: each fragment falls between four source pixels, so the linear filter averages
// them. (Y, Cb, Cr, 1) becomes (Cb, Cr, Y, 1), so that the chroma pair is read back first.
uniform sampler2D texture;
varying vec2 v_texcoord;

void main() {
  gl_FragColor = texture2D(texture, v_texcoord).gbra;
}
