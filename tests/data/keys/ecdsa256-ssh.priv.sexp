(11:private-key(3:ecc(5:curve10:NIST P-256)(1:q65:ä¡úPzsb´×†:¦
Õ¢WQ”¥-a8ó+®”ï§Ó ™¨SYézIQˆk°ú”Â Ov3iù3%ðƒ§)(1:d32:CèA6ÔÁy˜&3ìÜ­Â,j¸W
˜Ã¾pp´·Ïˆ)))