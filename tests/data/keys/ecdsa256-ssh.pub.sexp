(10:public-key(3:ecc(5:curve10:NIST P-256)(1:q65:ä¡úPzsb´×†:¦
Õ¢WQ”¥-a8ó+®”ï§Ó ™¨SYézIQˆk°ú”Â Ov3iù3%ğƒ§)))