// The shop's name for the staff shell ("factory_name" setting); the settings screen updates it after a save.
import { reactive } from 'vue'
import { api } from '../shared/api.js'

export const shop = reactive({ name: '' })

export async function loadShop() {
  try {
    const res = await api.get('/api/system/settings', null, { quiet: true })
    shop.name = res.data?.factory_name || ''
  } catch {
    // The shell works without the name; a 401 has already been handled by the client.
  }
}
