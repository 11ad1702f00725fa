; A certificate-like S-expression in the advanced syntax: bare tokens,
; quoted strings, display hints, hex and base64 strings, a transport block.
(certificate
 (issuer (name "Kestrin Test CA") (serial #01a2fe#))
 (subject "alice@example.org")
 (validity (not-before "2026-01-01") (not-after "2030-12-31"))
 ; a display hint gives a string its type
 (photo [image/png]|iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==|)
 (note "tabs\tand \"quotes\" are escaped")
 (key {KDM6cnNhKDE6bjM6AQABKSgxOmUxOgMpKQ==}))
