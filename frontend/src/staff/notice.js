// Why the user was sent back to the login screen (the server's 401 detail), shown there once.
import { reactive } from 'vue'

export const loginNotice = reactive({ text: '' })
